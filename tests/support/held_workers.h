#pragma once
// Every thread of the global pool blocked until release(), so work sent to a
// worker stays queued meanwhile.

#include <QSemaphore>
#include <QThreadPool>

namespace qh::test {

struct HeldWorkers {
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore gate;
    int held = 0;
    void hold()
    {
        held = pool->maxThreadCount();
        for (int i = 0; i < held; ++i) {
            pool->start([this] { gate.acquire(); });
        }
    }
    void release()
    {
        gate.release(held);
        held = 0;
        pool->waitForDone();
    }
    ~HeldWorkers() { release(); }
};

} // namespace qh::test
