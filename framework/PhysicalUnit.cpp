// This unit has no code of its own in the module. Including the stream header
// gives it the standard stream initialisation object, built when it loads.
#include <iostream>
