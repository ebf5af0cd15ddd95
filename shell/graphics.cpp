// graphics.cpp - the start of graphics.
#include <cstdlib>

#include "platform/pc98.h"
#include "shell/shell.h"

// Registration and initgraph failures share one exit path, each leaving its code in errorcode.
void InitializeGraphics() {
  int gdriver = 0;  // detect
  int gmode = 0;
  int errorcode = registerbgidriver(PC98_driver);
  if (errorcode >= 0) {
    initgraph(&gdriver, &gmode, "");
    // Read once and kept, since graphresult clears the stored error.
    errorcode = graphresult();
    if (errorcode == grOk) return;
  }
  dos_printf("Graphics error: %s\n", grapherrormsg(errorcode));
  dos_printf("Press any key to halt:");
  getch();
  exit(1);
}
