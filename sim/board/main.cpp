// zelkor-board-sim: a simulated 16-output Modbus RTU relay board for the PC tool and its
// tests, over TCP and a serial line. See sim/README.md for the options and the fault modes.
#include "sim/board/board_options.h"
#include "sim/board/board_server.h"
#include "sim/support/simulator_main.h"

int main(int argc, char** argv) {
    return sim::runSimulator<sim::board::BoardOptions, sim::board::BoardServer>("zelkor-board-sim",
                                                                                argc, argv);
}
