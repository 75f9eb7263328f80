#include "app/application.h"

// Placeholder until push lands.
void VazeduRodivUvuzirIvozadavo::push_file() {}
