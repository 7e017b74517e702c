// Stands in for the update patcher and for a full installer: writes each of
// its arguments on a line of "<its own path>.log" and ends.
#include <cstdio>
#include <string>

int main(int argc, char *argv[])
{
    // Written aside and renamed, so that a test never reads half a log.
    const std::string log = std::string(argv[0]) + ".log";
    const std::string part = log + ".part";
    std::FILE *out = std::fopen(part.c_str(), "w");
    if (!out)
        return 1;
    std::fputs("started\n", out);
    for (int i = 1; i < argc; ++i) {
        std::fputs(argv[i], out);
        std::fputc('\n', out);
    }
    std::fclose(out);
    return std::rename(part.c_str(), log.c_str()) == 0 ? 0 : 1;
}
