// Temperature program files as anyone may have written them.
//
// Checked: a file is either refused with a reason (and a line within the file) or read into a
// program whose every temperature lies within its limits, whose repeats go back to an earlier
// step a bounded number of times, and which, written again, reads back as the same text; its plan
// is finite and runs forward in time.

#include <QByteArray>
#include <cmath>
#include <cstdint>

#include "FuzzSupport.h"
#include "program/ProgramFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const ProgramFile::Result r = ProgramFile::Parse(bytes);
  if (!r.program) {
    FUZZ_CHECK(!r.reason.isEmpty());
    FUZZ_CHECK(r.line >= 0 && r.line <= bytes.count('\n') + 1);
    return 0;
  }
  const Program& p = *r.program;
  FUZZ_CHECK(std::isfinite(p.tMin) && std::isfinite(p.tMax) && p.tMin <= p.tMax);
  FUZZ_CHECK(!p.steps.empty());
  for (size_t i = 0; i < p.steps.size(); ++i) {
    const ProgramStep& s = p.steps[i];
    if (s.kind == ProgramStep::Ramp || s.kind == ProgramStep::RampTime ||
        s.kind == ProgramStep::Step || (s.kind == ProgramStep::End && s.hasTemperature))
      FUZZ_CHECK(s.temperature >= p.tMin && s.temperature <= p.tMax);
    if (s.kind == ProgramStep::Ramp) FUZZ_CHECK(s.rate > 0 && s.rate <= Program::kMaxRate);
    if (s.kind == ProgramStep::RampTime || s.kind == ProgramStep::Dwell) FUZZ_CHECK(s.ms > 0);
    if (s.kind == ProgramStep::Repeat)
      FUZZ_CHECK(s.target >= 0 && size_t(s.target) < i && s.times >= 1 &&
                 s.times <= Program::kMaxRepeat);
  }
  const QByteArray written = ProgramFile::Write(p);
  const ProgramFile::Result again = ProgramFile::Parse(written);
  FUZZ_CHECK(again.program);
  FUZZ_CHECK(ProgramFile::Write(*again.program) == written);

  const std::vector<PlanPoint> plan = p.Plan((p.tMin + p.tMax) / 2);
  for (size_t i = 0; i < plan.size(); ++i) {
    FUZZ_CHECK(std::isfinite(plan[i].setPoint));
    FUZZ_CHECK(plan[i].setPoint >= p.tMin && plan[i].setPoint <= p.tMax);
    if (i > 0) FUZZ_CHECK(plan[i].ms >= plan[i - 1].ms);
  }
  return 0;
}
