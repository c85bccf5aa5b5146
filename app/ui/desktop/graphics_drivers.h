#pragma once

namespace zelvo::ui {

// Keeps the OpenGL drivers loaded so far (Mesa's "*_dri.so", which the
// scene graph's GL loads on its first window) loaded until the process
// exits, however often the GL library asks to unload them. The leak check
// at exit names only the frames of libraries still loaded, and scans only
// their data: memory a driver keeps in its own globals would read as leaked
// in frames no entry can name. Main thread, before the X connection closes.
void keepGraphicsDriversLoaded();

}  // namespace zelvo::ui
