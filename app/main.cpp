// wirax: batch design of wire antennas from INPUT.WAM and PARNR.WAM in the current directory.
#include <exception>
#include <new>
#include <string_view>

#include "app/command_line.hpp"
#include "driver/engine.hpp"
#include "platform/fatal.hpp"
#include "platform/keyboard.hpp"
#include "platform/output.hpp"

int main(int argc, char** argv) {
    wirax::ConsoleSink screen;
    wirax::ConsoleSink errors(stderr);
    int status = wirax::exitNormal;
    try {
        // Inside: even the usage may meet a screen that cannot be written.
        if (const auto stop = wirax::handleCommandLine(argc, argv, screen, errors))
            return screen.close(*stop);
        wirax::TerminalKeyboard keyboard;
        wirax::RunOptions options;
        options.listingDirectory = ".";
        options.keyboard = &keyboard;
        options.observer.screenLine = [&screen](std::string_view line) { screen.line(line); };
        wirax::optimize(wirax::loadDeckPair("."), options);
    } catch (const wirax::FatalStop& stop) {
        screen.finalLines(stop.lines);
        status = stop.exitStatus;
    } catch (const std::bad_alloc&) {
        screen.finalLines({" ERROR: NOT ENOUGH MEMORY"});
        status = wirax::exitError;
    } catch (...) {
        screen.finalLines({" ERROR: INTERNAL FAULT"});
        status = wirax::exitError;
    }
    return screen.close(status);
}
