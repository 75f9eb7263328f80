#include "telemetry/beacon.h"

#include "telemetry/beacon_sender.h"

#if !defined(KORVANTIS_BEACON_HOST) || !defined(KORVANTIS_BEACON_SITE_ID) || !defined(KORVANTIS_BEACON_PAGE_URL)
#error "the beacon's build-time settings are missing"
#endif

namespace {

korvantis::BeaconConfig build_time_config()
{
    korvantis::BeaconConfig config;
    config.host = QStringLiteral(KORVANTIS_BEACON_HOST);
    config.site_id = QStringLiteral(KORVANTIS_BEACON_SITE_ID);
    config.page_url = QStringLiteral(KORVANTIS_BEACON_PAGE_URL);
#ifdef KORVANTIS_BEACON_TEST_PORT_VARIABLE
    // Only a test build of the program defines this: its loopback server's port is known at run time.
    config.port = quint16(qEnvironmentVariableIntValue(KORVANTIS_BEACON_TEST_PORT_VARIABLE));
#endif
#ifdef KORVANTIS_BEACON_TEST_WAIT_MS
    // The test build waits far longer than a process takes to end, so that an exit that waited for
    // the beacon cannot pass for a slow one.
    config.connect_timeout_ms = KORVANTIS_BEACON_TEST_WAIT_MS;
    config.wait_timeout_ms = KORVANTIS_BEACON_TEST_WAIT_MS;
#endif
    return config;
}

// The beacon thread's whole body.
void _send()
{
    korvantis::send_beacon(build_time_config());
}

} // namespace

void report_to_baidu_tongji_async()
{
    if (build_time_config().host.isEmpty())
        return;
    korvantis::run_detached(_send);
}
