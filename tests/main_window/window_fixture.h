#pragma once
// A freshly created and shown main window per test, made as application
// start makes it.
#include <gtest/gtest.h>

#include "forms/application.h"
#include "main_window/unit1.h"

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AccountCount = 3;   // FormCreate must reset it
        Application->SetTitle("Sarakiyo");
        Application->CreateForm(Form1);
        Form1->Show();
        Application->ProcessMessages();
    }
    void TearDown() override { Application->DestroyForm(Form1); }
};
