// Process entry of nuvio. The window and the services arrive with the application shell; until then
// the program starts and ends cleanly.
int main(int argc, char** argv)
{
    return 0;
}
