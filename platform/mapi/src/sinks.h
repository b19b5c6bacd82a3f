// Advise sinks: callback sinks, and thread-bound sinks that deliver through the advising
// thread's message loop.
#pragma once

#include <windows.h>

#include <mapidefs.h>

namespace mapistub {

// A process-wide number for one advise connection.
ULONG NewConnectionSerial();
// Frees, undelivered, what thread-bound sinks still hold for the connection.
void DiscardConnection(ULONG serial);
// Calls sink->OnNotify on behalf of the connection; never under the state lock.
void DeliverThrough(ULONG serial, IMAPIAdviseSink* sink, ULONG count, NOTIFICATION* notes);
// Destroys the calling thread's notification window and frees, undelivered, every
// notification still queued.
void DestroyNotificationWindow();

} // namespace mapistub
