#include "ui/BackingStoreWarmUp.h"

#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace Velkaris::Demo::BackingStoreWarmUp {

namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

// Brings the pages of [begin, end) in: the kernel allocates them, then one write per page
// from this process maps each for the painting thread too (on some virtual machines the
// mapping is what the first write pays for). Each write adds nothing to a 32-bit word
// atomically, so a pixel painted meanwhile keeps its value.
void BringIn(std::uintptr_t begin, std::uintptr_t end, std::uintptr_t page, const std::atomic<bool>& stop)
{
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    for (std::uintptr_t at = begin; at < end && !stop.load(std::memory_order_relaxed); at += page)
        __atomic_fetch_add(reinterpret_cast<std::uint32_t*>(at), 0u, __ATOMIC_RELAXED);
}

// Owns the thread, as a child of the window: waits for it before anything that may free the
// backing store's memory reaches the window, and at the latest when the window goes.
class Warmer : public QObject
{
public:
    Warmer(QWidget& window, std::uintptr_t begin, std::uintptr_t end, std::uintptr_t page)
        : QObject(&window), m_thread([this, begin, end, page] { BringIn(begin, end, page, m_stop); })
    {
        window.installEventFilter(this);
    }
    Warmer(const Warmer&) = delete;
    Warmer& operator=(const Warmer&) = delete;
    ~Warmer() override { Finish(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::ScreenChangeInternal:
            Finish();
            watched->removeEventFilter(this);
            deleteLater();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Stops between two pages: the pages left are the frame's to bring in.
    void Finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

void Start(QWidget& window)
{
    QBackingStore* store = window.backingStore();
    if (store == nullptr || window.size().isEmpty())
        return;
    // The size the first frame resizes it to anyway; the frame then finds it in place.
    if (store->size() != window.size())
        store->resize(window.size());
    QPaintDevice* device = store->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image)
        return;
    const auto* image = static_cast<const QImage*>(device);
    if (image->constBits() == nullptr || image->sizeInBytes() <= 0)
        return;
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // Whole pages inside the image only: the writes never leave it.
    const auto first = std::uintptr_t(image->constBits());
    const auto begin = (first + page - 1) & ~(page - 1);
    const auto end = (first + std::uintptr_t(image->sizeInBytes())) & ~(page - 1);
    if (end <= begin)
        return;
    new Warmer(window, begin, end, page);
}

} // namespace Velkaris::Demo::BackingStoreWarmUp
