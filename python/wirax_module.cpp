// wirax._wirax: the engine for Python. Each call copies its inputs, lets go of the GIL while the
// engine works and takes it back for every call into Python (the screen lines of echo, progress,
// the signal check) and to build the results; the pure-Python part (wirax/__init__.py) turns the
// dicts and arrays returned here into its records.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/engine.hpp"
#include "platform/keyboard.hpp"

namespace py = pybind11;

namespace wirax::python {
namespace {

constexpr int ctrlC = 3;

// Screen and message lines are the program's bytes; a byte that is no UTF-8 shows as U+FFFD.
py::str lineText(std::string_view line) {
    PyObject* text = PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// A deck keeps its bytes through a round trip from Python (surrogateescape both ways).
py::str deckText(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    PyObject* text =
        PyUnicode_DecodeUTF8(joined.data(), static_cast<Py_ssize_t>(joined.size()), "surrogateescape");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

py::object moduleAttribute(const char* name) {
    return py::module_::import("wirax._wirax").attr(name);
}

[[noreturn]] void raiseDeckError(const FatalStop& stop) {
    py::list lines;
    std::string joined;
    for (std::size_t i = 0; i < stop.lines.size(); ++i) {
        lines.append(lineText(stop.lines[i]));
        joined += (i == 0 ? "" : "\n") + stop.lines[i];
    }
    py::object type = moduleAttribute("DeckError");
    py::object error = type(lineText(joined));
    error.attr("lines") = lines;
    error.attr("exit_status") = stop.exitStatus;
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

// What a call into Python raised while the engine ran (a signal handler's KeyboardInterrupt, an
// exception of progress or of the screen): the engine is stopped through its own channel, and
// the Python error is raised once it has returned. Touched only with the GIL held.
struct PythonFailure {
    std::optional<py::error_already_set> error;
    bool interrupt() const { return error && error->matches(PyExc_KeyboardInterrupt); }
};

[[noreturn]] void stopForPython(PythonFailure& failure, py::error_already_set&& error) {
    if (!failure.error) failure.error = std::move(error);
    throw FatalStop({" STOPPED BY PYTHON"}, exitInterrupted);
}

// Polled once per frequency pass, on whichever thread runs it: the signal handlers of Python run
// (on its main thread only), and a KeyboardInterrupt stops the run at this pass.
class SignalCheck : public KeySource {
  public:
    explicit SignalCheck(PythonFailure& failure) : failure_(failure) {}
    int readPendingKey() override {
        py::gil_scoped_acquire gil;
        if (failure_.error) return ctrlC;
        if (PyErr_CheckSignals() == 0) return -1;
        failure_.error.emplace();
        return ctrlC;
    }

  private:
    PythonFailure& failure_;
};

// Options of one call: the thread count, the signal check, and the screen to Python's sys.stdout
// when echo is on.
struct CallWiring {
    PythonFailure failure;
    SignalCheck signals{failure};
    RunOptions options;

    CallWiring(int threads, bool echo) {
        options.threads = threads;
        options.keyboard = &signals;
        if (echo)
            options.observer.screenLine = [this](std::string_view line) {
                py::gil_scoped_acquire gil;
                try {
                    py::module_::import("sys").attr("stdout").attr("write")(
                        lineText(std::string(line) + "\n"));
                } catch (py::error_already_set& error) {
                    stopForPython(failure, std::move(error));
                }
            };
    }
    // After a fatal stop of the engine: the Python error behind it, or the stop as a DeckError.
    [[noreturn]] void raise(const FatalStop& stop) {
        if (failure.error) {
            failure.error->restore();
            throw py::error_already_set();
        }
        raiseDeckError(stop);
    }
};

template <typename T>
py::array_t<T> array(const std::vector<T>& values) {
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

py::array_t<double> columns3(const std::vector<double>& a, const std::vector<double>& b,
                             const std::vector<double>& c) {
    py::array_t<double> out({static_cast<py::ssize_t>(a.size()), py::ssize_t{3}});
    auto view = out.mutable_unchecked<2>();
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto row = static_cast<py::ssize_t>(i);
        view(row, 0) = a[i];
        view(row, 1) = b[i];
        view(row, 2) = c[i];
    }
    return out;
}

py::dict passDict(const PassFigures& pass, const EvaluateRequest& request) {
    py::dict out;
    out["frequency_mhz"] = pass.frequencyMHz;
    py::list impedances;
    for (const PortFigures& port : pass.ports) impedances.append(py::cast(port.impedance));
    out["impedances"] = impedances;
    out["forward_gain_db"] = pass.forwardGainDb;
    out["integrated_gain_db"] = pass.integratedGainDb;
    out["efficiency_percent"] = pass.efficiencyPercent;
    out["gt_db"] = pass.gainToTemperatureDb;
    out["input_power_w"] = pass.inputPowerW;
    out["radiated_power_w"] = pass.radiatedPowerW;
    if (request.segments) {
        const SegmentArrays& s = pass.segments;
        py::dict segments;
        segments["tag"] = array(s.tag);
        segments["centre"] = columns3(s.centreX, s.centreY, s.centreZ);
        segments["direction"] = columns3(s.dirX, s.dirY, s.dirZ);
        segments["length"] = array(s.length);
        segments["radius"] = array(s.radius);
        out["segments"] = segments;
    }
    if (request.currents) out["currents"] = array(pass.currents);
    // Only a pass whose RP card samples directions has a grid.
    if (request.pattern && !pass.pattern.gainDbi.empty()) {
        py::dict grid;
        grid["theta_deg"] = array(pass.pattern.thetaDeg);
        grid["phi_deg"] = array(pass.pattern.phiDeg);
        grid["gain_dbi"] = array(pass.pattern.gainDbi);
        out["pattern"] = grid;
    }
    return out;
}

const char* kindName(EvaluationKind kind) {
    switch (kind) {
        case EvaluationKind::base:
            return "base";
        case EvaluationKind::derivative:
            return "derivative";
        case EvaluationKind::trial:
            return "trial";
    }
    return "base";
}

py::dict stepDict(const EvaluationRecord& record) {
    py::dict out;
    out["kind"] = kindName(record.kind);
    out["index"] = record.index;
    out["cycle"] = record.cycle;
    out["x"] = array(record.x);
    out["merit"] = record.printedMerit;
    out["accepted"] = record.kind == EvaluationKind::trial ? py::cast(record.accepted) : py::none();
    py::list passes;
    for (const PassFigures& pass : record.passes) passes.append(passDict(pass, {}));
    out["passes"] = passes;
    return out;
}

// The best design of a run: its x, and its deck once a step was accepted (before, the deck at x).
struct Optimum {
    std::vector<double> x;
    std::vector<std::string> deck;
};

// The merit of the best design as the result lines show it: the last accepted trial step's, or
// before any the first evaluation's.
double bestPrintedMerit(const std::vector<EvaluationRecord>& history) {
    double merit = history.empty() ? 0.0 : history.front().printedMerit;
    for (const EvaluationRecord& record : history)
        if (record.kind == EvaluationKind::trial && record.accepted) merit = record.printedMerit;
    return merit;
}

py::dict optimizationDict(const DeckPair& decks, const Optimum& best,
                          const std::vector<EvaluationRecord>& history) {
    py::dict out;
    out["x"] = array(best.x);
    out["merit"] = bestPrintedMerit(history);
    std::vector<std::string> deck = best.deck;
    if (deck.empty()) {
        try {
            deck = modelDeckAt(decks, best.x);
        } catch (const FatalStop& stop) {
            raiseDeckError(stop);
        }
    }
    out["deck"] = deckText(deck);
    py::list steps;
    for (const EvaluationRecord& record : history) steps.append(stepDict(record));
    out["history"] = steps;
    return out;
}

// A short engine call that reads the decks only: a fatal stop becomes a DeckError.
template <typename F>
auto engineCall(F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const FatalStop& stop) {
        raiseDeckError(stop);
    }
}

class Design {
  public:
    Design(const py::bytes& model, const py::bytes& parameters) {
        const std::string modelBytes = model, parameterBytes = parameters;
        try {
            decks_ = deckPairFromText(modelBytes, parameterBytes);
        } catch (const FatalStop& stop) {
            raiseDeckError(stop);
        }
    }

    int parameterCount() const {
        return engineCall([&] { return wirax::parameterCount(decks_); });
    }
    std::vector<double> frequencies() const {
        return engineCall([&] { return wirax::frequencies(decks_); });
    }
    py::str deck(const std::vector<double>& x) const {
        return deckText(engineCall([&] { return modelDeckAt(decks_, x); }));
    }

    py::dict evaluate(const std::vector<double>& x, int threads, bool segments, bool currents, bool pattern,
                      bool echo) const {
        CallWiring wiring(threads, echo);
        const EvaluateRequest request{segments, currents, pattern};
        std::optional<EvaluationResult> result;
        std::optional<FatalStop> stop;
        {
            py::gil_scoped_release released;
            try {
                result = wirax::evaluate(decks_, x, wiring.options, request);
            } catch (const FatalStop& s) {
                stop = s;
            }
        }
        if (stop) wiring.raise(*stop);
        py::dict out;
        out["merit"] = result->printedMerit;
        out["residuals"] = array(result->residuals);
        py::list passes;
        for (const PassFigures& pass : result->passes) passes.append(passDict(pass, request));
        out["passes"] = passes;
        return out;
    }

    py::dict optimize(int threads, const py::object& progress, const py::object& listings, bool echo) const {
        CallWiring wiring(threads, echo);
        if (!listings.is_none()) wiring.options.listingDirectory = listings.cast<std::string>();
        // The best design so far and the history, kept as the run reports them, for an interrupt.
        Optimum best;
        std::vector<EvaluationRecord> history;
        wiring.options.observer.evaluated = [&](const EvaluationRecord& record) {
            if (history.empty()) best.x = record.x;
            if (record.kind != EvaluationKind::derivative) history.push_back(record);
            if (progress.is_none()) return;
            py::gil_scoped_acquire gil;
            try {
                progress(stepDict(record));
            } catch (py::error_already_set& error) {
                stopForPython(wiring.failure, std::move(error));
            }
        };
        wiring.options.observer.accepted = [&](const AcceptedDesign& design) {
            best = {design.x, design.deck};
        };
        std::optional<OptimizationResult> result;
        std::optional<FatalStop> stop;
        {
            py::gil_scoped_release released;
            try {
                result = wirax::optimize(decks_, wiring.options);
            } catch (const FatalStop& s) {
                stop = s;
            }
        }
        if (stop) {
            if (wiring.failure.interrupt()) {
                py::object interrupted = moduleAttribute("Interrupted");
                py::object reported =
                    history.empty() ? py::none() : py::object(optimizationDict(decks_, best, history));
                PyErr_SetObject(interrupted.ptr(), interrupted(reported).ptr());
                throw py::error_already_set();
            }
            wiring.raise(*stop);
        }
        return optimizationDict(decks_, {result->bestX, result->bestDeck}, result->history);
    }

  private:
    DeckPair decks_;
};

}  // namespace
}  // namespace wirax::python

PYBIND11_MODULE(_wirax, m) {
    using wirax::python::Design;
    m.doc() = "The WIRAX engine; use the package wirax, which wraps it.";
    py::object deckError = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "wirax.DeckError", "A deck the program refuses, or a run it stops.", PyExc_ValueError, nullptr));
    m.attr("DeckError") = deckError;
    py::object interrupted = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "wirax._wirax.Interrupted", "An optimization stopped by KeyboardInterrupt; args[0] the best design.",
        PyExc_KeyboardInterrupt, nullptr));
    m.attr("Interrupted") = interrupted;
    py::class_<Design>(m, "Design")
        .def(py::init<const py::bytes&, const py::bytes&>(), py::arg("model"), py::arg("parameters"))
        .def_property_readonly("parameter_count", &Design::parameterCount)
        .def_property_readonly("frequencies_mhz", &Design::frequencies)
        .def("deck", &Design::deck, py::arg("x"))
        .def("evaluate", &Design::evaluate, py::arg("x"), py::arg("threads"), py::arg("segments"),
             py::arg("currents"), py::arg("pattern"), py::arg("echo"))
        .def("optimize", &Design::optimize, py::arg("threads"), py::arg("progress"), py::arg("listings"),
             py::arg("echo"));
}
