/*
 * Entry point for the plain fake server, with no extra setup.
 */
#include "fakeserver.h"

int main(int argc, char **argv)
{
    return runFakeServerProcess(argc, argv);
}
