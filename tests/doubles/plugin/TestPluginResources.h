#pragma once
// The resources of the test plug-in, loaded from hDllInstance as plug-ins load theirs.

// A modeless dialog with three push buttons: OK (the default), Apply and Cancel.
#define IDD_TEST_PLUGIN_DIALOG 301
#define IDC_TEST_PLUGIN_APPLY 1001
