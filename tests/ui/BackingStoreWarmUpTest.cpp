#include "ui/BackingStoreWarmUp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QTest>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace Velkaris::Demo {
namespace {

// Paints a pattern that differs on every pixel of a row, so a changed word shows.
class Pattern : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        for (int x = 0; x < width(); ++x)
            painter.fillRect(x, 0, 1, height(), QColor::fromRgb(QRgb(0xff000000u | std::uint32_t(x * 2654435761u >> 8))));
    }
};

QImage* StoreImage(QWidget& window)
{
    QPaintDevice* device = window.backingStore()->paintDevice();
    return device != nullptr && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
}

TEST(BackingStoreWarmUpTest, BringingThePagesInChangesNoPixelAndEndsBeforeTheStoreCanBeReplaced)
{
    Pattern window;
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            window.repaint();
            return StoreImage(window) != nullptr && StoreImage(window)->size() == window.size() * window.devicePixelRatio();
        },
        60'000))
        << "the window never got a store of its size";
    window.repaint();
    const QImage before = StoreImage(window)->copy();

    // Once its pixels are painted, as when a warm-up overlaps a frame: they stay as they are.
    BackingStoreWarmUp::Start(window);
    EXPECT_EQ(window.findChildren<QObject*>().size(), 1);
    window.resize(700, 500); // waits for the thread before the store may be resized
    EXPECT_EQ(StoreImage(window)->size(), before.size()) << "nothing repainted yet";
    EXPECT_TRUE(*StoreImage(window) == before);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.findChildren<QObject*>().isEmpty());
}

} // namespace
} // namespace Velkaris::Demo
