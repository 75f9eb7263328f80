#include "app/application.h"

// Placeholder until the guide window lands.
void VazeduRodivUvuzirIvozadavo::show_developer_guide() {}
