// The end-to-end test's program: QM Agent with the scripted package manager in place of the
// system's. Its built-in hosts, roots and update key are the test's, chosen where it is linked
// (tests/e2e/CMakeLists.txt).
#include "main/app/app_main.h"
#include "main/app/program_parts.h"
#include "support/package_manager_double/package_manager_double.h"

int main() {
  qm::main::app::ProgramParts parts;
  parts.package_manager = qm::install::package_manager_double_runtime();
  qm::main::app::app_main(parts);
}
