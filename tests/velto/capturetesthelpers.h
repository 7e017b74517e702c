#ifndef VELTO_TESTS_CAPTURETESTHELPERS_H
#define VELTO_TESTS_CAPTURETESTHELPERS_H

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

// A frameless window over the whole screen whose every pixel tells its own
// position: red and green are x and y modulo 256, blue (never below 128)
// the 256-pixel block. A captured picture can so be checked pixel by pixel.
inline QColor patternColour(int x, int y)
{
    return QColor(x % 256, y % 256, 128 + ((x / 256) * 4 + y / 256) * 6);
}

class PatternWindow : public QWidget
{
public:
    PatternWindow()
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        QImage image(size(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = patternColour(x, y).rgb();
        }
        picture = QPixmap::fromImage(image);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawPixmap(0, 0, picture); }

private:
    QPixmap picture;
};

inline QColor halved(const QColor &colour)
{
    return QColor(colour.red() / 2, colour.green() / 2, colour.blue() / 2);
}

// The outline of the selection.
inline QColor outlineColour()
{
    return QColor(214, 18, 18);
}

// True when `image` is exactly the pattern's pixels of `area`.
inline bool showsPattern(const QImage &image, const QRect &area)
{
    if (image.size() != area.size())
        return false;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            if (image.pixelColor(x, y).rgb() != patternColour(area.x() + x, area.y() + y).rgb())
                return false;
    return true;
}

#endif // VELTO_TESTS_CAPTURETESTHELPERS_H
