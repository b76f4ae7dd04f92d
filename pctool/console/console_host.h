// What the console panel needs from the window that owns the link (the main frame): the
// connected flag, the two switching commands and where devconfig.ini lives. The panel
// knows the frame only through this, so the console builds and is tested without the
// shell. Every call comes on the GUI thread.
#pragma once

#include <string>

class ConsoleHost {
public:
    // Whether a board link is open; the board buttons and the indicators refuse without.
    virtual bool isConnected() const = 0;

    // Switches one output after an indicator click: `controlId` is the indicator's id
    // (1009 = DO1 ... 1038 = DO16), `on` 1 closes, 0 opens. Returns at once: the work
    // runs off the GUI thread and the next poll shows the board's state.
    virtual void ToggleRelay(int controlId, int on) = 0;

    // Closes (1) or opens (0) all outputs; returns at once like ToggleRelay.
    virtual void SetAllRelays(int on) = 0;

    // devconfig.ini, read afresh for the channel names of the panel's board.
    virtual std::string DeviceConfigPath() const = 0;

protected:
    ~ConsoleHost() = default;
};
