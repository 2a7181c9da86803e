#pragma once
// The update code's settings, taken from the updater plug-in: the frame hands the plug-in the
// context's "updater" settings when it builds, and the update commands read them from there.
#include "platform/frame/frame.h"
#include "updates/updater_settings.h"

namespace qm::main::app {

// The running version and name from the context's constants; endpoint, signing key and install
// mode from the settings the plug-in was initialised with. Before that (or without an
// endpoint), the endpoint is empty, so a check cannot be prepared.
updates::UpdaterSettings updater_settings(const platform::frame::UpdaterPlugin& plugin);

}  // namespace qm::main::app
