#pragma once

#include <QList>
#include <memory>

#include "hid/HidController.h"

class SimHidDevice;

// The HID controller over virtual devices: tests and the demo program plug and unplug them by
// calls. The controller owns the devices it has been given.
class SimHidController : public HidController {
  Q_OBJECT
 public:
  explicit SimHidController(QObject* parent = nullptr);
  ~SimHidController() override;

  // Adds a device; once started, reports it as an arrival at once.
  SimHidDevice* Plug(std::unique_ptr<SimHidDevice> device);
  // Takes a device away and, once started, reports its removal. A reserved device stays alive
  // until it is checked in.
  void Unplug(SimHidDevice* device);

  void Start() override;
  HidDevice* CheckOutByProductName(const QString& productName) override;
  void CheckIn(HidDevice* device) override;

  bool Started() const { return started_; }
  bool IsReserved(const HidDevice* device) const;
  // The devices plugged in, in the order they were plugged.
  QList<SimHidDevice*> Present() const { return present_; }

 private:
  void Release(SimHidDevice* device);

  bool started_ = false;
  QList<SimHidDevice*> present_;
  QList<const HidDevice*> reserved_;
};
