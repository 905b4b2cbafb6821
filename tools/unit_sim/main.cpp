// main of unit_sim: set-up, then the loop (sim_main.cpp).
#include "sim.h"

int main(int argc, char** argv)
{
    int rc = sim_setup(argc, argv);
    return rc >= 0 ? rc : sim_serve();
}
