// Widget tests run without a display; the application object lives for the
// whole test program, as there can be only one.
#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>

#include "forms/application.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
