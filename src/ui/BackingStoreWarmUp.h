#pragma once

class QWidget;

namespace Velkaris::Demo::BackingStoreWarmUp {

// A window's first frame fills its whole backing store, and the first write to each page of
// that fresh memory costs more than the painting itself (a 1080×700 window is 3 MB). Called
// once the window is created and before its first frame, this gives the backing store the
// window's size now and has a thread of its own bring its pages in while the user-interface
// thread goes on building the window's content. No pixel changes. The thread is waited for
// before the window can replace or drop that memory (a resize, a hide, its end). When the
// window system gives no image to fill, nothing happens and the frame pays as before.
void Start(QWidget& window);

} // namespace Velkaris::Demo::BackingStoreWarmUp
