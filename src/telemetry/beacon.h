#pragma once

// Sends the start-up usage beacon from a background thread that the process never waits for.
void report_to_baidu_tongji_async();
