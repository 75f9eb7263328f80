#include "app/application.h"

// Placeholder until the connection operations land.
void VazeduRodivUvuzirIvozadavo::connect_device() {}
void VazeduRodivUvuzirIvozadavo::disconnect_device() {}
