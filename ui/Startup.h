#pragma once

// Creates the program's three windows, once each and in this order: FormMain (the main window),
// FormGraph and FormAbout. Each runs its creation steps; none is shown.
void CreateForms();

// Destroys them in the opposite order, at the end of the program.
void DestroyForms();
