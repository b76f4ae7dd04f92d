/*
 * Implements the endpoint's calls on a Worker and a UdpEndpointDelivery, both shared, which the
 * constructor wires together before starting the worker. Waiting calls hand a lambda to the
 * worker's runSync, and those that can be refused go through runRefusable, which logs and reports
 * the refusal; sendData only builds a request and submits it. When the worker did not start, calls
 * do nothing or are refused instead of waiting. The destructor cuts the delivery off from the
 * endpoint first, then closes and stops the worker.
 */
#include "phone/transport/udp_endpoint.h"

#include "common/log.h"
#include "phone/platform/dispatch_queue.h"
#include "phone/transport/udp_endpoint_worker.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

using udp_errors::endpointError;
using udp_worker::kTag;

UdpEndpoint::UdpEndpoint(UdpEndpointDelegate* delegate, DispatchQueue* delegateQueue,
                         bool ownWorkQueue)
    : worker_(std::make_shared<Worker>()) {
    // With ownWorkQueue the callbacks go to the worker's own queue and delegateQueue is ignored;
    // the worker, the gate and the reader all share this one delivery.
    delivery_ = std::make_shared<UdpEndpointDelivery>(
        this, delegate, ownWorkQueue ? &worker_->queue : delegateQueue, ownWorkQueue);
    worker_->delivery = delivery_;
    worker_->gate.delivery = delivery_;
    worker_->gate.reader = std::make_unique<UdpDatagramReader>(delivery_);
    worker_->gate.worker = worker_;
    // Started last, once delivery, gate and reader are in place.
    Worker::start(worker_);
}

UdpEndpoint::UdpEndpoint(UdpEndpointDelegate* delegate, DispatchQueue* delegateQueue)
    : UdpEndpoint(delegate, delegateQueue, false) {}

UdpEndpoint::UdpEndpoint(UdpEndpointDelegate* delegate, OwnWorkQueue)
    : UdpEndpoint(delegate, nullptr, true) {}

std::unique_ptr<UdpEndpoint> UdpEndpoint::initWithDelegate(UdpEndpointDelegate* delegate,
                                                           DispatchQueue* delegateQueue) {
    return std::make_unique<UdpEndpoint>(delegate, delegateQueue);
}

UdpEndpoint::~UdpEndpoint() {
    // First, so that nothing queued for this endpoint reaches the delegate any more.
    delivery_->endpoint.store(nullptr);
    // As in close(), the delegate queue's thread stops watching the sockets before the work queue
    // closes them.
    worker_->endWatchesHere();
    // Without a started worker there is no queue to run the close on; stop() runs either way.
    if (worker_->started()) {
        worker_->runSync([this] { worker_->closeWithError(nullptr); });
    }
    worker_->stop();
}

void UdpEndpoint::setDelegate(UdpEndpointDelegate* delegate) {
    delivery_->delegate.store(delegate);
}

UdpEndpointDelegate* UdpEndpoint::delegate() const {
    return delivery_->delegate.load();
}

DispatchQueue* UdpEndpoint::delegateQueue() const {
    return delivery_->queue();
}

DispatchQueue& UdpEndpoint::workQueue() {
    return worker_->queue;
}

void UdpEndpoint::setIPv4Enabled(bool flag) {
    // Ignored when the worker did not start, like the other setters.
    if (worker_->started()) {
        worker_->runSync([&] { worker_->ipv4Enabled = flag; });
    }
}

void UdpEndpoint::setIPv6Enabled(bool flag) {
    if (worker_->started()) {
        worker_->runSync([&] { worker_->ipv6Enabled = flag; });
    }
}

bool UdpEndpoint::runRefusable(const std::string& what,
                               const std::function<bool(UdpError&)>& operation, UdpError* error) {
    // Pre-filled so that a worker that never started is reported as having no work queue; an
    // operation that fails overwrites it.
    UdpError failure = endpointError(kOtherError, kNoWorkQueueText);
    bool ok = false;
    if (worker_->started()) {
        worker_->runSync([&] { ok = operation(failure); });
    }
    if (!ok) {
        // The reason is appended after a space only when it is not empty, e.g. "bind to port 6000
        // refused: " followed by the description.
        common::logLine(kTag, "%s refused: %s%s%s", what.c_str(), failure.description.c_str(),
                        failure.failureReason.empty() ? "" : " ", failure.failureReason.c_str());
        udp_errors::report(error, failure);
    }
    return ok;
}

bool UdpEndpoint::bindToPort(std::uint16_t port, UdpError* error) {
    return runRefusable(
        "bind to port " + std::to_string(port),
        [&](UdpError& failure) { return worker_->bindToPort(port, failure); }, error);
}

bool UdpEndpoint::beginReceiving(UdpError* error) {
    return runRefusable(
        "receiving", [&](UdpError& failure) { return worker_->beginReceiving(failure); }, error);
}

bool UdpEndpoint::enableBroadcast(bool flag, UdpError* error) {
    return runRefusable(
        flag ? "broadcast on" : "broadcast off",
        [&](UdpError& failure) { return worker_->enableBroadcast(flag, failure); }, error);
}

void UdpEndpoint::sendData(std::vector<std::uint8_t> data, std::string host, std::uint16_t port,
                           double timeoutSeconds, long tag) {
    if (data.empty()) {
        return;
    }
    if (!worker_->started()) {
        common::logLine(kTag, "send with tag %ld dropped: %s", tag, kNoWorkQueueText);
        return;
    }
    Worker::SendRequest r;
    // fetch_add gives each request its own id; it is copied below because r is moved into submit.
    r.id = worker_->nextSendId.fetch_add(1);
    r.data = std::move(data);
    r.timeoutSeconds = timeoutSeconds;
    r.tag = tag;
    r.port = port;
    // Literal addresses need no resolver: parsing them here keeps a stream of sends to
    // the relay server free of thread hops.
    bool lookUp = false;
    if (host.empty()) {
        r.lookup = Worker::Lookup::Failed;
        // The request is still submitted with its error, not dropped here.
        r.error = std::make_unique<UdpError>(endpointError(kBadParamError, kNilHostText));
    } else if (auto literal = UdpDestination::fromLiteral(host, port)) {
        r.lookup = Worker::Lookup::Done;
        r.destination = *literal;
    } else {
        r.lookup = Worker::Lookup::Pending;
        // A closed endpoint starts no lookup, but the request is still submitted.
        lookUp = !worker_->closedFlag.load();
    }
    const std::uint64_t id = r.id;
    // A time limit runs from the head of the queue, which only the work queue keeps.
    const bool mayGoNow = r.lookup == Worker::Lookup::Done && !(timeoutSeconds >= 0);
    // The request is queued before its lookup starts, so the answer can never reach
    // the work queue ahead of the request it belongs to.
    worker_->submit(std::move(r), mayGoNow);
    if (lookUp) {
        worker_->resolver->resolve(id, std::move(host));
    }
}

void UdpEndpoint::close() {
    if (!worker_->started()) {
        // With no worker there are no sockets to close, so only the flag is set.
        delivery_->closedByUser.store(true);
        return;
    }
    worker_->endWatchesHere();
    worker_->runSync([this] {
        worker_->closeWithError(nullptr);
        // Set on the work queue after the close, in order with the work queued before it.
        delivery_->closedByUser.store(true);
    });
}

std::uint16_t UdpEndpoint::localPort() {
    std::uint16_t port = 0;
    if (worker_->started()) {
        // Stays 0 when the worker did not start.
        worker_->runSync([&] { port = worker_->localPort(); });
    }
    return port;
}

bool UdpEndpoint::isClosed() const {
    return worker_->closedFlag.load();
}

void UdpEndpoint::setHostLookup(HostLookupFunction lookup) {
    // Without a resolver the function is dropped.
    if (worker_->resolver) {
        worker_->resolver->setLookupFunction(std::move(lookup));
    }
}
