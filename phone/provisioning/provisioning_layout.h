// Where the provisioning screens put things. The phone's screens measure from the top of
// a view that runs under the 20-point status bar and the 44-point navigation bar; ours
// start beneath the navigation bar and have no status bar, so a position given from the
// phone's view top is that much higher here. Everything keeps its place relative to the
// bars and to each other.
#pragma once

namespace provisioning::layout {

inline constexpr int kViewTopUnderBars = 64;

// A y given from the top of the phone's view, in this screen's coordinates.
constexpr int fromViewTop(int y) {
    return y - kViewTopUnderBars;
}

} // namespace provisioning::layout
