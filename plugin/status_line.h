// The console status line with its spinner, one step per encoded line.
#pragma once

void DrawStatusLine();
