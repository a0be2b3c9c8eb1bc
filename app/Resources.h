// Resource ids of TOLVANE.exe, shared by the resource script and the code.
#pragma once

// The program's icon; the widget layer loads it for the application's window.
#define IDI_TOLVANE 1
// The background picture of Form1 (Image1).
#define IDB_BACKGROUND 100
