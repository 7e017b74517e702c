#ifndef VELTO_VELTO_SCREENCAPTURE_H
#define VELTO_VELTO_SCREENCAPTURE_H

#include <QObject>

// What the manager needs of the screen-capture tool: start a capture, and
// hear when one has been put on the clipboard. The manager works without
// one (capture requests and the capture hotkey do nothing); an
// implementation is plugged in with VeltoManager::setScreenCaptureFactory
// before VeltoManager::initialize.
class ScreenCapture : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    // Starts a capture; ignored while one runs.
    virtual void shot() = 0;

signals:
    // A finished capture is on the clipboard.
    void snapShotted();
};

#endif // VELTO_VELTO_SCREENCAPTURE_H
