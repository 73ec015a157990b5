#pragma once

// Registers the icons and pictures compiled into this library. The windows call it before they
// load their layouts: a static library's resource data is otherwise dropped by the linker.
void InitResources();
