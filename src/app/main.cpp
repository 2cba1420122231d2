/*
 * Runs the application with statusSurroundings and returns its exit code.
 */
#include "app/AppDelegate.h"
#include "schedule/StatusCommand.h"

int main(int argc, char** argv) {
    return runApplication(argc, argv, statusSurroundings);
}
