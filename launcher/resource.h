// Resources of the launcher and of the language library that the launcher reads.
#pragma once

#define IDS_LAUNCH_NOT_FOUND 4096
#define IDS_LAUNCH_NOT_LOADED 4097
#define IDS_LAUNCH_INIT_FAILED 4098
#define IDS_LAUNCH_ERROR_CAPTION 4099
#define IDS_LAUNCH_SPLASH_TITLE 4101

// In the language library.
#define IDB_SPLASH 4028
