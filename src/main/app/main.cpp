// QM Agent's process entry.
#include "main/app/app_main.h"

int main() { qm::main::app::app_main(); }
