#include "telemetry/beacon.h"

// Placeholder until the beacon lands.
void report_to_baidu_tongji_async() {}
