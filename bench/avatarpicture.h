#ifndef VELTO_BENCH_AVATARPICTURE_H
#define VELTO_BENCH_AVATARPICTURE_H

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

namespace bench {

// A portrait-like picture as an avatar cache holds it (96x96 JPEG, about
// 1.7 KB): a gradient with a disc, different per i.
inline QByteArray avatarJpeg(int i)
{
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i % 360, 120, 230));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor::fromHsv((i * 7) % 360, 200, 120));
    painter.drawEllipse(QPoint(48, 40), 22 + i % 5, 24);
    painter.drawRect(20, 70, 56, 26);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace bench

#endif // VELTO_BENCH_AVATARPICTURE_H
