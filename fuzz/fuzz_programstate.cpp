// The kept position of a temperature program, as a crash, a full disk or anyone may have left it.
//
// Checked: a file is either ignored or read into a program its file's rules accept and a
// position that the runner takes up or refuses; one taken up is paused, says where it is, plans
// a finite way forward in time within its limits, and written again reads back as the same text.

#include <QByteArray>
#include <cmath>
#include <cstdint>

#include "FuzzSupport.h"
#include "program/ProgramRunner.h"
#include "program/ProgramState.h"
#include "testing/ManualTime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<SavedProgram> saved = SavedProgram::Read(bytes);
  if (!saved) return 0;
  const QByteArray written = saved->Write();
  const std::optional<SavedProgram> again = SavedProgram::Read(written);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->Write() == written);

  ManualTime time(46000.0);
  ProgramRunnerHost host;
  ProgramRunner runner(time, host);
  if (!runner.Restore(saved->program, saved->position, saved->cause)) return 0;
  FUZZ_CHECK(runner.CurrentState() == ProgramRunner::State::Paused);
  FUZZ_CHECK(!runner.StateText().isEmpty() && !runner.PositionText().isEmpty());
  FUZZ_CHECK(runner.RemainingMs() >= 0);
  const Program& p = saved->program;
  const std::vector<PlanPoint> plan = runner.PlanAhead(48LL * 3600 * 1000);
  for (size_t i = 0; i < plan.size(); ++i) {
    FUZZ_CHECK(std::isfinite(plan[i].setPoint));
    FUZZ_CHECK(plan[i].setPoint >= p.tMin && plan[i].setPoint <= p.tMax);
    if (i > 0) FUZZ_CHECK(plan[i].ms >= plan[i - 1].ms);
  }
  // Going on, it runs a few cycles without a thermostat's answers.
  runner.Resume();
  for (int i = 0; i < 5; ++i) {
    time.Advance(2000);
    runner.Cycle((p.tMin + p.tMax) / 2, QString(), runner.SetPoint());
  }
  return 0;
}
