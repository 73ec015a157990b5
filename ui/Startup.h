#pragma once

#include "session/LinkSeams.h"

// Creates the program's three windows, once each and in this order: FormMain (the main window),
// FormGraph and FormAbout. Each runs its creation steps; none is shown. The main window's link
// session takes seams (tests stand in for parts of the world with them).
void CreateForms(LinkSeams seams = {});

// Destroys them in the opposite order, at the end of the program.
void DestroyForms();
