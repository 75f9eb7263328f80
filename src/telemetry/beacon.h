#pragma once

// Sends the start-up usage beacon from a background thread that the process never waits for, with the
// build-time settings (host, site identifier, page address; port 443). Returns at once. A build with
// an empty host sends nothing. Call once, from the main thread, after the QApplication exists.
void report_to_baidu_tongji_async();
