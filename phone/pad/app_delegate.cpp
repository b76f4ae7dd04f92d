#include "phone/pad/app_delegate.h"

#include "phone/platform/dispatch_queue.h"
#include "phone/platform/string_int_value.h"
#include "phone/protocol/control_data_object.h"
#include "phone/store/sqlite_operation.h"
#include "phone/transport/my_socket.h"

AppDelegate::~AppDelegate() {
    if (udpSocket_) {
        udpSocket_->setDelegate(nullptr);
    }
}

bool AppDelegate::didFinishLaunching() {
    // The control state first: everything after it reads or fills it.
    ControlDataObject::init();
    // The store fills it with the saved server settings and channels (or writes the
    // defaults on the first launch) before the link reads the host and port. Without a
    // store (its file could not be opened) the defaults stand.
    if (sqliteOperation* store = sqliteOperation::init()) {
        store->getSystemLoginInfo();
        if (store->getUserData() == 0) {
            store->insertNewSwitchData();
        }
    }
    mySocket::init();
    connectLink();
    // Created and never bound: nothing reads it, and on Linux a bound socket sharing the
    // phone's port 6000 (SO_REUSEADDR) would take every unicast datagram meant for the
    // screens, since the kernel hands those to the socket bound last.
    udpSocket_ = UdpEndpoint::initWithDelegate(this, &DispatchQueue::mainQueue());
    return true;
}

void AppDelegate::connectLink() {
    const ControlDataObject* control = ControlDataObject::main();
    mySocket::main()->connectHostByTcp(control->serverIp(), intValue(control->serverPort()));
}

void AppDelegate::applicationDidEnterBackground() {
    mySocket::main()->disconnect();
}

void AppDelegate::applicationWillEnterForeground() {
    // Saved before the reconnect: a first launch's defaults reach systemInfo.db here.
    if (sqliteOperation* store = sqliteOperation::main()) {
        store->saveSystemLoginInfo();
    }
    connectLink();
}
