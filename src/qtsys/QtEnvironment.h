#pragma once

// Environment that every Qt program of the product needs before its application object
// exists: the X11 platform (embedded game windows, shaped windows and key grabs need it;
// under Wayland the programs run through XWayland) unless the user chose a platform, and,
// only when running as root, the web engine's sandbox switched off (it cannot work there),
// and the shared OpenGL contexts the web engine needs.
void PrepareQtEnvironment();
