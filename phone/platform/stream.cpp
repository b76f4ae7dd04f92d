/*
 * Maps each StreamEvent to a short text for log lines; a value outside the enumerators falls out
 * of the switch and gives "unknown".
 */
#include "phone/platform/stream.h"

const char* streamEventName(StreamEvent event) {
    switch (event) {
    case StreamEvent::OpenCompleted:
        return "open completed";
    case StreamEvent::HasBytesAvailable:
        return "bytes available";
    case StreamEvent::HasSpaceAvailable:
        return "space available";
    case StreamEvent::ErrorOccurred:
        return "error";
    case StreamEvent::EndEncountered:
        return "end";
    }
    return "unknown";
}
