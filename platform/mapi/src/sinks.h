// Advise sinks: callback sinks, and thread-bound sinks that deliver through the advising
// thread's message loop.
#pragma once

#include <windows.h>

#include <mapidefs.h>

namespace mapistub {

// A process-wide number for one advise connection.
ULONG NewConnectionSerial();
// Ends a connection. What its thread-bound sinks still hold is delivered as the platform may,
// until the sink is released, unless the process-wide quirk discard-after-unadvise frees it.
void DiscardConnection(ULONG serial);
// Calls sink->OnNotify on behalf of the connection; never under the state lock.
void DeliverThrough(ULONG serial, IMAPIAdviseSink* sink, ULONG count, NOTIFICATION* notes);
// Dispatches the calling thread's queued notifications until none is left or the time is up;
// answers how many were delivered. Never under the state lock.
ULONG DeliverQueuedHere(ULONG timeoutMs);
// Destroys the calling thread's notification window and frees, undelivered, every
// notification still queued.
void DestroyNotificationWindow();

} // namespace mapistub
