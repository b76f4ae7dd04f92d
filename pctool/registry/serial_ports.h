// The serial ports the device dialog offers for RS485 and RS232 boards: USB adapters,
// on-board ports with a UART behind them, and the stable /dev/serial/by-id links.
// The user may still type any COM number or path.
#pragma once

#include <string>
#include <vector>

// Paths of /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS* (only those the kernel found a UART
// for: the others exist as nodes on every PC and open to nothing) and
// /dev/serial/by-id/*, sorted with numbers in numeric order (ttyS2 before ttyS10).
// The roots are parameters for tests.
std::vector<std::string> ListSerialPorts(const std::string& devRoot = "/dev",
                                         const std::string& sysTtyRoot = "/sys/class/tty");
