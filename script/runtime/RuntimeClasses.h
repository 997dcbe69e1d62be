// Start-up of the script runtime classes: each class puts its method names into the runtime's name
// registry and installs what the machine and the value types reach it through. Called once by the
// process entry, before or after EQuorvelScript::Initialize.
#pragma once

void RegisterScriptRuntimeClasses();
