#include "forms/application.h"
#include "main_window/app_start.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    return StartApplication();
}
