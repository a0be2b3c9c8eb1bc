// What the program does after a failure so that its message stays readable.
#pragma once

// On Windows, when winmap is the only process on its console (the console opened for it and
// closes with it), waits for a key or a few seconds. Elsewhere it does nothing.
void KeepFailureReadable();
