/*
 * Guards one scope with a system semaphore. A per-thread count, raised by the constructor and
 * lowered by release(), makes a nested acquisition fail instead of blocking.
 */
#include "semaphorehold_p.h"

#include <QSystemSemaphore>

namespace {
// How many SemaphoreHolds the calling thread has acquired (0 or 1).
thread_local int heldCount = 0;
}

SemaphoreHold::SemaphoreHold(QSystemSemaphore* semaphore) : semaphore(semaphore), held(false)
{
    if (!semaphore || heldCount > 0)
        return;
    held = semaphore->acquire();
    if (held)
        ++heldCount;
}

SemaphoreHold::~SemaphoreHold() { release(); }

void SemaphoreHold::release()
{
    if (!held)
        return;
    held = false;
    // The count is thread-local, so a hold must end on the thread that acquired it.
    --heldCount;
    semaphore->release(1);
}

bool SemaphoreHold::heldByThisThread() { return heldCount > 0; }
