// Built, never run: linked with one library and what lies below it, it
// proves that the library needs nothing from the layers above.
int main()
{
    return 0;
}
