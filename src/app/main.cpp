#include "app/AppDelegate.h"
#include "app/StatusCommand.h"

int main(int argc, char** argv) {
    return runApplication(argc, argv, statusSurroundings);
}
