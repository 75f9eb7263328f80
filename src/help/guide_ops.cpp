#include "app/application.h"

#include "help/guide_window.h"

// Every press opens one more independent guide window; nothing about it is kept here.
void Application::show_developer_guide()
{
    korvantis::open_guide_window(root);
}
