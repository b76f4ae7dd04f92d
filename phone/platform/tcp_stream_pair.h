// The phone platform's "stream pair connected to a host": one TCP connection seen as an
// input and an output stream (see stream.h). Built on Qt's TCP socket; this header
// stays free of Qt so the link above it reads as plain C++.
//
// Behaviour the link relies on, as on the phone platform:
// - Creating the pair does not touch the network. The first open() of either stream
//   resolves the host and connects, asynchronously; when the connection is up every
//   opened stream gets OpenCompleted (the output stream then HasSpaceAvailable).
// - HasBytesAvailable is raised again, one event loop turn later, while a read has left
//   bytes unread: a reader that takes a few bytes per event never stalls.
// - A failed connect or a broken connection raises ErrorOccurred on the opened streams,
//   with the socket's error text in streamError(). A peer that closes raises
//   EndEncountered, on the input stream only once its remaining bytes were read.
// - write() on a stream that is not open returns -1 and forgets the bytes; written bytes
//   are handed to the kernel at once, not held back until the event loop runs.
// - Closing a stream with shouldCloseNativeSocket set closes the connection (after the
//   bytes already written are sent); so does destroying the last stream of the pair.
//
// Create, open and use both streams on one thread that runs a Qt event loop (the GUI
// thread); their events are delivered there.
#pragma once

#include "phone/platform/stream.h"

#include <cstdint>
#include <string>

// Both streams null, with a log line, when the host is empty or the port lies outside
// 1 to 65535: such a pair could never connect, and a port cut to 16 bits would reach a
// different service.
StreamPair createStreamPairWithSocketToHost(const std::string& host, std::int32_t port);
