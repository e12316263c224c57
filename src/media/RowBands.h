#pragma once

#include <functional>

namespace vorlin::media {

// Runs work(first, end) over bands of rows [0, rows) on the calling thread and Qt's global
// thread pool together; returns when every band is done. No thread is started per call: the
// pool's threads live on. The caller takes bands too, so a busy pool only slows the pass down.
// With worthSplitting false (small pictures, where the hand-over costs more than it saves)
// everything runs on the calling thread.
void forRowBands(int rows, bool worthSplitting, const std::function<void(int, int)>& work);

} // namespace vorlin::media
