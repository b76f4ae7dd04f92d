// The console panel (form 101), the right-hand pane of the main window: the labels of the
// connected board, one indicator per output DO1..DO16 with its name, and the buttons that
// act on the board. It asks its host (the main frame) for everything that touches the
// board. GUI thread only.
#pragma once

#include "pctool/registry/device_list.h"

#include <QFrame>

#include <cstdint>

class ConsoleHost;

class CZelkorView : public QFrame {
public:
    CZelkorView(ConsoleHost& host, QWidget* parent = nullptr);

    // Reloads labels, channel names and indicators for m_deviceIndex / m_device. The
    // host calls it after setting both on every successful connect.
    void RefreshPanel();

    // Shows the output word (bit k = DO(k+1), 1 = closed) on the sixteen indicators.
    void SetRelayMask(std::uint16_t mask);

    // 1-based position of the board of the last successful connect; 0 before any. Kept
    // by a disconnect, so naming and trigger settings stay possible for that board.
    int m_deviceIndex = 0;
    // A copy of that board's record, for the labels.
    DeviceRecord m_device;

private:
    ConsoleHost& m_host;
};
