#pragma once

// The panels of the main window's status bar, from the left.
enum class StatusPanel {
  Device,   // names the selected thermostat, or says that none is
  Power,    // "Термостат выключен" while the thermostat reports it is switched off
  Message,  // a device data error, or the read-out of a clicked point
};
