#pragma once

class Chart;
class Dialogs;
class QPrinter;

// Printing the chart on one landscape page and copying it to the clipboard as a picture.

// Asks with the print dialog, then prints the chart as it is shown now on one landscape page. The
// printer's orientation is put back afterwards, also when printing fails; a failure is reported
// in an error box.
void PrintActionExecute(Chart& chart, QPrinter& printer, Dialogs& dialogs);

// Prints without asking; false when the printer could not be started.
bool PrintChartLandscape(Chart& chart, QPrinter& printer);

// Replaces the clipboard's content by the whole chart, as SVG (a vector picture) and as a bitmap
// for programs that take no SVG, in one clipboard item.
void CopyActionExecute(Chart& chart);
