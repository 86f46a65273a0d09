#pragma once
// Resource ids of the example plug-in's configuration dialog.

#define IDD_EFFECT 101
#define IDC_GAIN 1001
#define IDC_GAIN_VALUE 1002
#define IDC_WIDTH 1003
#define IDC_WIDTH_VALUE 1004
